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
        __atomic_store_n(&g_shm, nullptr, __ATOMIC_RELEASE);
        return false;
    }
    // A segment made anew meanwhile has another id. The old attachment stays
    // mapped: another thread may be reading the book word through it.
    if (id != g_attached_id) {
        void *at = shmat(id, nullptr, 0);
        if (at == reinterpret_cast<void *>(-1)) {
            __atomic_store_n(&g_shm, nullptr, __ATOMIC_RELEASE);
            return false;
        }
        g_attached_id = id;
        g_attached = static_cast<volatile PhonebookShm *>(at);
    }
    volatile PhonebookShm *shm = g_attached;
    if (shm->magic != kPhonebookShmMagic) {
        shm->magic = kPhonebookShmMagic; // magic before the book word
        shm->book = 0;
    }
    __atomic_store_n(&g_shm, shm, __ATOMIC_RELEASE);
    return true;
}

const volatile PhonebookShm *phonebook_shm() {
    return __atomic_load_n(&g_shm, __ATOMIC_ACQUIRE);
}

} // namespace callloglua
