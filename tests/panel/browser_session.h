// What a browser test does so that Internet Explorer's server cannot hold on to its output.
#pragma once

#include <windows.h>

namespace paneltest {

// Wine serves Internet Explorer's application object from a local server, iexplore.exe
// -Embedding, which stays for the windows it opened and takes its parent's standard handles.
// While this lives, the process's standard handles are NUL, so a server started meanwhile
// cannot keep the test's output pipe (and with it ctest) waiting. The browser tests run in a
// Wine session of their own that browser_session.exe opens and closes around them.
class DetachedStdHandles {
public:
    DetachedStdHandles();
    ~DetachedStdHandles();
    DetachedStdHandles(const DetachedStdHandles&) = delete;
    DetachedStdHandles& operator=(const DetachedStdHandles&) = delete;

private:
    HANDLE nul_;
    HANDLE saved_[3];
};

} // namespace paneltest
