// The application's record types, registered in this test program.
#include "../schema/app_records.cpp"
