#pragma once
// The engine's whole public interface.
#include "datetime.h"
#include "symtab.h"
#include "scanner.h"
#include "reference.h"
#include "array.h"
#include "class.h"
