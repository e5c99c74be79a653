// A library with its own copy of the file layer, loaded at run time by the file-writing test: a long series
// saved in it starts its sync worker, which has to end before the library's code is unmapped or the
// process is gone.
#include "platform/file_write.h"
#include "tvk_export.h"

#include <string>

// Saves files files of bytes bytes each into folder as one batch; 0, or the first failure's code.
TVK_EXTERN_C TVK_EXPORT int platformBatchModuleSave(const char* folder, int files, int bytes)
{
    const std::string content(static_cast<size_t>(bytes), 'm');
    plat::SyncBatch batch;
    {
        plat::SyncBatch::Scope deferred(batch);
        for (int n = 0; n < files; ++n) {
            const std::string path = std::string(folder) + "/m" + std::to_string(n) + ".bin";
            if (const int r = plat::replaceFile(path, content.data(), content.size()))
                return r;
        }
    }
    return batch.flush();
}
