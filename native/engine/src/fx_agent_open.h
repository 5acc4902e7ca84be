#pragma once
// Opening files and folders on behalf of an AI agent, so that nothing outside the offered thing,
// nothing hidden and no symbolic link is reached.

namespace zn::fx {

// Opens path (read-only, close-on-exec, non-blocking) component by component from "/", never
// following a link. path must lie inside root (both absolute; a trailing '/' on either is
// ignored). Refused: an empty, "." or ".." component; from the root's last component on, a name
// that begins with '.'; and anything that is neither a folder nor a regular file. Returns the
// descriptor of the last component, which the caller closes, or -1.
int agent_open(const char* path, const char* root);

}  // namespace zn::fx
