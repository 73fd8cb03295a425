// The crash path: the first fault of the process starts one fresh instance of
// the program and asks the main window to close; later faults leave a line in
// "Except.txt" in the working directory.
#pragma once

#include <cstdint>

// Installs the fault handlers (SIGSEGV, SIGBUS, SIGILL, SIGFPE) for faults on
// the calling thread, with an alternate stack, and makes this user's named
// semaphore; one that exists already is posted and closed. Call once on the
// main thread before any window or other thread exists.
void InstallCrashHandler();

// At an orderly exit: removes the named semaphore of the crash path (this
// user's), whichever instance made it. Main thread.
void RemoveCrashMutex();

// Called on the crash path to ask the main window to close. It must be
// async-signal-safe (MainQueue's close request is). Set by start-up.
void SetCrashCloseRequest(void (*request_close)());

// The crash path: restart once, then request the close. The device library's
// exception hook calls it with (0, nullptr) from its own thread; neither value
// is read.
void SeTranslator(std::uint32_t code, void* information);

// Restarts the program once per process; every later call appends an entry
// to "Except.txt". Async-signal-safe.
void ExceptionHandler(std::uint32_t code, void* information);

// Appends text and a line feed to "Except.txt" in the working directory.
// Async-signal-safe; an entry that cannot be written is lost.
void WriteExceptLog(const char* text);
