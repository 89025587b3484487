/*
 * Keeps FIFO descriptors in one list for the whole process, guarded by a mutex, from holdFifo
 * until takeHeldFifo hands them over. Both calls find the key by a fresh stat, so the path must
 * still lead to the same FIFO when the descriptor is taken.
 */
#include "platform/posix/HeldFifo.h"

#include <mutex>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace
{
// A FIFO by its device and inode: every name of it, through links, is the one FIFO.
using FifoKey = std::pair<dev_t, ino_t>;

struct Held
{
    std::mutex lock;
    std::vector<std::pair<FifoKey, int>> fifos;
};

Held& held()
{
    static Held instance;
    return instance;
}

bool keyOf(const std::string& path, FifoKey& key)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode))
        return false;
    key = {st.st_dev, st.st_ino};
    return true;
}
} // namespace

void holdFifo(const std::string& path, int fd)
{
    FifoKey key;
    if (!keyOf(path, key))
        return;
    const std::lock_guard<std::mutex> guard(held().lock);
    held().fifos.emplace_back(key, fd);
}

int takeHeldFifo(const std::string& path)
{
    FifoKey key;
    if (!keyOf(path, key))
        return -1;
    const std::lock_guard<std::mutex> guard(held().lock);
    auto& fifos = held().fifos;
    for (auto it = fifos.begin(); it != fifos.end(); ++it)
        if (it->first == key)
        {
            const int fd = it->second;
            // Erased before it is returned, so one held descriptor goes to one caller; a second
            // call gets -1 unless another was held.
            fifos.erase(it);
            return fd;
        }
    return -1;
}
