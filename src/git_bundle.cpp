#include "git_bundle.h"
// (operations come with the git layer)
