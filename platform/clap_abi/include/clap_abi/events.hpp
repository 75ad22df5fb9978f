// Event records and the host's input and output event lists.
#pragma once

#include <clap/events.h>
