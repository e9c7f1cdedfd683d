// Each thread's last system error, for krnAppLastSystemError and krnAppLastSystemErrorText.
#include "kernel/system_error.h"

#include <string.h>

#include "kernel/app.h"

namespace {

// Long enough for any errno text and for a module loader's message, which names the path.
enum : unsigned { kErrorTextSize = 512 };

struct SystemError {
    int error;
    char text[kErrorTextSize];
};

thread_local SystemError lastError = {0, {0}};

}  // namespace

void noteSystemError(int error, const char* text) {
    lastError.error = error;
    if (text == nullptr) {
        platformErrorText(error, lastError.text, kErrorTextSize);
        return;
    }
    strncpy(lastError.text, text, kErrorTextSize - 1);
    lastError.text[kErrorTextSize - 1] = '\0';
}

void clearSystemError() {
    lastError.error = 0;
    lastError.text[0] = '\0';
}

int32_t krnAppLastSystemError(void) { return lastError.error; }
const char* krnAppLastSystemErrorText(void) { return lastError.text; }
