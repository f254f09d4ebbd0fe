// SPDX-License-Identifier: MIT
// A model header that reaches the application layer by a relative path; the include check must refuse it.
#pragma once

#include "../app/app_model.h"
#include "base/error.h"
