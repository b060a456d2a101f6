#pragma once
// The engine's whole public interface.
#include "datetime.h"
