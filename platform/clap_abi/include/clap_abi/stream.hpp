// Byte streams of the state extension.
#pragma once

#include <clap/stream.h>
