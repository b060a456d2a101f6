#pragma once

namespace stockora::test {

// The metatable's own definition record of a new file (985 bytes).
void writeExpectedMetatableDefinition(char *record);

} // namespace stockora::test
