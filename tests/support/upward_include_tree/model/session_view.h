// SPDX-License-Identifier: MIT
// A model header that reaches up into the application layer; the include check must refuse it.
#pragma once

#include "app/app_model.h"
#include "base/error.h"
