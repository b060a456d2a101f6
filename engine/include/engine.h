#pragma once
// The engine's whole public interface.
#include "sync.h"
#include "file.h"
#include "database.h"
#include "orvaneDatabase.h"
