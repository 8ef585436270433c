/*
 * Reads a file whole into a string, and writes one through a neighbouring ".partial" file that
 * takes the real name only after its bytes were flushed without error.
 */
#include "core/file_replace.h"

#include <fstream>
#include <sstream>
#include <system_error>

namespace qv {

Result<std::string> read_file_contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error("cannot open the file");
    std::ostringstream buf;
    buf << in.rdbuf();
    // An empty file sets the fail bit on buf, not on in, so it yields an empty string and no
    // error.
    if (in.bad()) return Error("cannot read the file");
    return buf.str();
}

Status write_file_replacing(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path partial = path;
    partial += ".partial";
    {
        // The enclosing block closes the stream before the rename, because Windows does not rename
        // a file held open this way.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!out) return Error("cannot create the file");
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            out.close();
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return Error("cannot write the file");
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return Error(ec.message());
    }
    return {};
}

}  // namespace qv
