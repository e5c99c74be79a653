/*
 * Analyses the frame files of one folder in turn. The folder is checked first, then its regular
 * files other than .dsc ones are listed in sorted order. Each file is loaded through the manager's
 * function table and handed to the analysis data under its stem name. The job counts tried and
 * failed files as it goes and reports progress through the callback after each file. An abort
 * request is checked before each file, and the destructor requests one and then waits for the
 * job's thread.
 */
#include "clust_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "clust_anal_data.h"
#include "pluginfw/frame_consumers.h"

namespace fs = std::filesystem;

// Returns file names, not paths, sorted bytewise. Extensions are compared after lowercasing, so
// ".DSC" is skipped as well. Iteration stops at the first error, and the names gathered so far are
// returned with that error stored in *error when a pointer is given. An entry whose type cannot be
// read is skipped and does not end the listing.
std::vector<std::string> frameFilesOf(const std::string& folder, std::error_code* error)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        std::string ext = it->path().extension().string();
        // The cast through unsigned char keeps bytes above 127 from reaching tolower as negative
        // values.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".dsc")
            continue;
        files.push_back(it->path().filename().string());
    }
    std::sort(files.begin(), files.end());
    if (error)
        *error = ec;
    return files;
}

ClustFolderJob::ClustFolderJob(ClustAnalData& data, std::string folder, Progress progress)
    : data_(data), folder_(std::move(folder)), progress_(std::move(progress))
{
}

// The abort request lets a running processAll leave its loop before the next file, so the wait
// ends once the current file is done.
ClustFolderJob::~ClustFolderJob()
{
    requestAbort();
    thread().waitFor(std::chrono::hours(24));
}

// Returns the number of frames analysed, or -1 when the folder cannot be read. Files that fail to
// load or to analyse are logged, counted in failed_ and skipped.
int ClustFolderJob::processAll()
{
    std::error_code ec;
    const fs::file_type type = fs::status(folder_, ec).type();
    // A missing path or a path that is not a directory becomes an error code, so both take the
    // unreadable-folder branch below with a matching message.
    if (!ec && type == fs::file_type::not_found)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    else if (!ec && type != fs::file_type::directory)
        ec = std::make_error_code(std::errc::not_a_directory);
    std::vector<std::string> files;
    if (!ec)
        files = frameFilesOf(folder_, &ec); // a folder listed only in part is not taken for a whole one
    if (ec) {
        data_.logText("The folder \"" + folder_ + "\" cannot be read: " + ec.message() + ".");
        // The closing report all the same: the window waits for it to show the outcome.
        if (progress_)
            progress_(0, 0);
        return -1;
    }
    // Set before the loop so that every progress report carries the same total.
    total_ = static_cast<int>(files.size());
    const _MgrFuncTable* mgr = data_.table();
    int analysed = 0;
    for (const std::string& name : files) {
        if (abortRequested())
            break;
        const std::string path = (fs::path(folder_) / name).string();
        {
            // Closed before the progress report, also when the load failed but left an id.
            OwnedFrame frame(mgr);
            const int rc = mgr->mgrLoadFrame(frame.receive(), path.c_str());
            if (rc != 0) {
                ++failed_;
                data_.logText("Frame file \"" + path + "\" could not be loaded (code " + std::to_string(rc) +
                              "); it is skipped.");
            } else if (data_.processFrame(frame.id(), fs::path(name).stem().string()) == 0) {
                ++analysed;
            } else {
                ++failed_;
                data_.logText("Frame file \"" + path + "\" could not be analysed; it is skipped.");
            }
        }
        // Counts each file tried, whether it loaded, was analysed or failed.
        ++done_;
        if (progress_)
            progress_(done_, total_);
    }
    // The closing report is total over total also when an abort stopped the loop early.
    if (progress_)
        progress_(total_, total_);
    return analysed;
}
