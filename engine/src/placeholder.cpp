// Keeps the engine library non-empty until its first unit exists.
namespace stockora { int enginePlaceholderUnit() { return 0; } }
