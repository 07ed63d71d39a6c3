// Everything a solver needs of the framework, in one include.
#pragma once

#include "tavrisk-optimization/src/common/config.h"
#include "tavrisk-optimization/src/common/fitness.h"
#include "tavrisk-optimization/src/common/individual.h"
#include "tavrisk-optimization/src/common/parallel.h"
#include "tavrisk-optimization/src/common/population.h"
#include "tavrisk-optimization/src/common/problem.h"
#include "tavrisk-optimization/src/common/progress.h"
#include "tavrisk-optimization/src/common/result.h"
#include "tavrisk-optimization/src/common/rng.h"
