// What cordctl status reports, gathered with the library's own read-only queries.
#pragma once

#include <string>
#include <vector>

namespace cordctl {

struct FolderState {
    std::string folder; // ends with a backslash
    bool holdsThisRelease = false;
};

struct Installation {
    std::wstring version; // as the registry holds them, in UTF-16
    std::wstring home;
};

struct Status {
    bool iexplorerUsesPlugin = false;
    bool newerPluginRegistered = false;
    bool netscape6Found = false;
    FolderState netscape6;
    std::vector<FolderState> gecko; // in the order the Gecko operations walk them
    bool trayIconShown = false;
    std::vector<Installation> runtimes; // from 1.4 on
    std::vector<Installation> kits;
    // A change that a process left unfinished: its journal and the records it holds.
    bool unfinishedChange = false;
    std::wstring journal;
    size_t journalRecords = 0;
};

Status GatherStatus();
void PrintStatusTable(const Status& status);
void PrintStatusJson(const Status& status);

} // namespace cordctl
