#include "module/phonebook_shm.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace callloglua {
namespace {

volatile PhonebookShm *g_shm = nullptr; // nullptr: the latest load found no segment

// The latest attachment, kept for the life of the process: every later load
// that finds the same segment uses it again, so a host that opens a Lua
// state per request does not map the segment once per state.
int g_attached_id = -1;
volatile PhonebookShm *g_attached = nullptr;

} // namespace

bool phonebook_shm_attach() {
    int id = shmget(static_cast<key_t>(kPhonebookShmKey), kPhonebookShmSize, 0);
    if (id == -1 && errno == ENOENT)
        id = shmget(static_cast<key_t>(kPhonebookShmKey), kPhonebookShmSize, IPC_CREAT);
    if (id == -1) {
        g_shm = nullptr;
        return false;
    }
    // A segment made anew meanwhile has another id. The old attachment stays
    // mapped: another thread may be reading the book word through it.
    if (id != g_attached_id) {
        void *at = shmat(id, nullptr, 0);
        if (at == reinterpret_cast<void *>(-1)) {
            g_shm = nullptr;
            return false;
        }
        g_attached_id = id;
        g_attached = static_cast<volatile PhonebookShm *>(at);
    }
    g_shm = g_attached;
    if (g_shm->magic != kPhonebookShmMagic) {
        g_shm->magic = kPhonebookShmMagic; // magic before the book word
        g_shm->book = 0;
    }
    return true;
}

bool phonebook_shm_attached() {
    return g_shm != nullptr;
}

int phonebook_shm_book() {
    return static_cast<int>(g_shm->book);
}

} // namespace callloglua
