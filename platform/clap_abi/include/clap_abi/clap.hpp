// The whole plug-in ABI as this project uses it.
#pragma once

#include "clap_abi/core.hpp"
#include "clap_abi/events.hpp"
#include "clap_abi/extensions.hpp"
#include "clap_abi/jelt_extensions.hpp"
#include "clap_abi/stream.hpp"
#include "clap_abi/wrapper_info.hpp"
