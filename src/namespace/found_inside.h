// What a local path's check answers from while the path's place does not
// answer.
#pragma once

#include <string>

class YfsxNsOfferService;

// Whether the local path `local` (absolute, normalised: the path of a
// local:// form below the roots by text) was found inside the local roots
// when last checked. First the file store manager's record
// (YfsxAdmittedPaths), which answers in memory; for a path it does not
// keep, the namespace's own entry of the path, read from the metadata store
// and never from the under-storage: an entry is made only once its path was
// checked (or listed through a folder that was), and the store keeps it
// through restarts and on every Raft member. A path with an entry is then
// kept in the record as found inside. A path the record keeps as found
// outside (or gone), or one without an entry, is not inside.
bool yfsxNsFoundInsideBefore(const YfsxNsOfferService& root, const std::string& local);
