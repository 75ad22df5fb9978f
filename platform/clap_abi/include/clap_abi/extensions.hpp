// Plug-in and host extensions: params, state, audio ports, note ports,
// configurable audio ports, latency, tail, render, GUI, thread check,
// log and timer support.
#pragma once

#include <clap/ext/audio-ports.h>
#include <clap/ext/configurable-audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/log.h>
#include <clap/ext/note-ports.h>
#include <clap/ext/params.h>
#include <clap/ext/render.h>
#include <clap/ext/state.h>
#include <clap/ext/tail.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
