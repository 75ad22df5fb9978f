// How `clap_host edit` treats its standard input: its end stops the host only
// where that end is a request to stop. A pipe or socket that closes is one; so
// is Ctrl+D on a terminal while the host is the terminal's foreground job. A
// background job leaves the terminal alone (reading it would get the job
// stopped), and /dev/null, files and other devices are never read.
#pragma once

namespace clap_host_tool {

// Thread: the main thread only. Ownership: the edit session holds it.
class StdinWatch {
 public:
  enum class Kind {
    Ignored,   // never read
    Stream,    // a pipe or socket: its end stops the host
    Terminal,  // read while in the terminal's foreground: Ctrl+D stops the host
  };

  // Looks at what standard input is; `ignore` leaves it unread whatever it is.
  explicit StdinWatch(bool ignore);

  Kind kind() const { return kind_; }
  // Reads at most one chunk of what is waiting, never blocking: endless
  // input cannot hold the caller up. True once the input has ended where its
  // end stops the host; what is read is dropped.
  bool ended();

 private:
  Kind kind_ = Kind::Ignored;
};

}  // namespace clap_host_tool
