#include "module/phonebook_shm.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace callloglua {
namespace {

int g_shm_id = -1;
volatile PhonebookShm *g_shm = nullptr;

} // namespace

bool phonebook_shm_attach() {
    g_shm_id = -1;
    g_shm_id = shmget(static_cast<key_t>(kPhonebookShmKey), kPhonebookShmSize, 0);
    if (g_shm_id == -1 && errno == ENOENT)
        g_shm_id = shmget(static_cast<key_t>(kPhonebookShmKey), kPhonebookShmSize, IPC_CREAT);
    g_shm = nullptr;
    if (g_shm_id == -1)
        return false;
    void *at = shmat(g_shm_id, nullptr, 0);
    if (at == reinterpret_cast<void *>(-1))
        return false;
    g_shm = static_cast<volatile PhonebookShm *>(at);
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
