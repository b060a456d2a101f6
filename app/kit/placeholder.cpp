// Keeps the program's library non-empty until its first unit exists.
namespace stockora { int placeholderUnit() { return 0; } }
