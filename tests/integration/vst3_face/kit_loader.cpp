// The VST3 module of a plug-in kept in a separate CLAP file: this library
// carries the wrapper kit's VST3 face and nothing of a plug-in.
