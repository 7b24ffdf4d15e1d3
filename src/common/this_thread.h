// The running thread told apart from every other living one, without a call or a thread_local:
// libgcc's emulated TLS allocates at a thread's first use and aborts the process when that fails.
#pragma once

namespace cordreg {

// The thread's environment block (what NtCurrentTeb answers, at fs:[0x18] on 32-bit Windows):
// one for each thread as long as it runs.
inline void* ThisThreadBlock() noexcept {
    void* block;
    __asm__("movl %%fs:0x18, %0" : "=r"(block));
    return block;
}

} // namespace cordreg
