// The Windows notifications, handed to the frame.
#if defined(_WIN32)
#include <windows.h>

#include "module/module.h"

// A 0 from processAttach, when no slot or thread block can be had, makes Windows refuse the load;
// results for other reasons are ignored.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
        case DLL_PROCESS_ATTACH: return processAttach();
        case DLL_PROCESS_DETACH: return processDetach();
        case DLL_THREAD_ATTACH: return threadAttach();
        case DLL_THREAD_DETACH: return threadDetach();
        default: return TRUE;
    }
}
#endif
