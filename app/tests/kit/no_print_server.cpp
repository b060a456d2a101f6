#include "fake_print_system.h"

namespace {

// Whatever print server the machine has, these tests see none unless they set one up.
printtest::FakePrintSystem noQueues;

} // namespace
