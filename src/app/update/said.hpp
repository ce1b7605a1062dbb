// The sentence a user reads for each update problem; the one place where update
// failures become text.
#pragma once

#include <string>

#include "kit/update/problem.hpp"

namespace velmora::update {

std::string said(const appkit_update::problem::Problem& problem);

}  // namespace velmora::update
