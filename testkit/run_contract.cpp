/*
 * Captures a directory's regular files as bytes and judges a run by comparing two such captures.
 * Files present before must be identical afterwards, except the log, which may only grow. The text
 * it gained is then checked against the exit status. Files that appear only in the later capture
 * are not reported, apart from the log's text being examined.
 */
#include "testkit/run_contract.hpp"

#include <fstream>
#include <system_error>

#include "testkit/messages.hpp"

namespace contract {

namespace fs = std::filesystem;

Snapshot snapshot(const fs::path& dir) {
    Snapshot files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
            std::ifstream in(it->path(), std::ios::binary);
            if (!in) continue;
            std::string& bytes = files[it->path().lexically_relative(dir)];
            char chunk[1 << 16];
            // The last, partial read fails yet still delivers bytes, so gcount keeps it: 70000
            // bytes arrive as 65536, then 4464.
            while (in.read(chunk, sizeof chunk) || in.gcount() > 0)
                bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        }
    }
    return files;
}

std::vector<std::string> brokenPromises(const fs::path& dir, const std::vector<std::string>& args,
                                        const Snapshot& before, const Snapshot& after, int status) {
    std::vector<std::string> broken;
    fs::path logPath;
    // Snapshot keys are relative to dir, so "./log" must become "log" to match. Without exactly
    // ten arguments the path stays empty and no file gets the log's exemption.
    if (args.size() == 10) logPath = fs::path(args[9]).lexically_normal();
    if (logPath.is_absolute()) logPath = fs::relative(logPath, dir);
    std::string appended;
    for (const auto& [name, bytes] : before) {
        const auto now = after.find(name);
        if (name == logPath) {
            // A log that shrank also fails here, since compare then sees fewer bytes than before.
            if (now == after.end() || now->second.compare(0, bytes.size(), bytes) != 0)
                broken.push_back("errorLog " + name.string() + " lost or changed earlier bytes");
            else
                appended = now->second.substr(bytes.size());
            continue;
        }
        if (now == after.end())
            broken.push_back(name.string() + " existed before the run and is gone");
        else if (now->second != bytes)
            broken.push_back(name.string() + " existed before the run and was changed");
    }
    // A log created by the run counts as appended in full.
    if (!before.count(logPath)) {
        const auto now = after.find(logPath);
        if (now != after.end()) appended = now->second;
    }
    if (status != 0 && status != 1) broken.push_back("exit status " + std::to_string(status));
    const std::string& success = messages::success;
    // The size test comes first so that the subtraction cannot wrap.
    const bool succeeded = appended.size() >= success.size() &&
                           appended.compare(appended.size() - success.size(), success.size(), success) == 0;
    if ((status == 0) != succeeded)
        broken.push_back("status " + std::to_string(status) + " with errorLog tail: " + appended);
    if (!succeeded && appended.find(success) != std::string::npos)
        broken.push_back("success line in a failed run's log");
    return broken;
}

}  // namespace contract
