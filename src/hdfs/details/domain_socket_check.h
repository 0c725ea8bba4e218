// Checks that the directories leading to a datanode's UNIX-domain socket
// cannot be changed by other users, so the socket cannot be swapped for one
// that passes descriptors of arbitrary files.
#pragma once

#include <string>

// Empty when every directory from the root down to the socket's own is
// owned by root or the effective user and writable by nobody else; a
// directory that others may write is accepted only with the sticky bit, and
// then *stickyDir names it. Otherwise the reason the path is refused.
std::string YhdfsCheckDomainSocketPath(const std::string& socketPath, std::string* stickyDir);
