/*
 * Writes text to disk only at paths that were allowed beforehand. allow() stores normalised paths
 * in a set; write_text() then refuses an unlisted path, invalid UTF-8 or a target of the wrong
 * kind, in that order, before it hands the bytes to the atomic writer. The mutex guards the set
 * alone, so disk work runs without it.
 */
#include "services/text_files.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "services/atomic_write.hpp"

namespace quillet {
namespace {

// The lead byte gives the length and the top bits, and each continuation byte adds six more: E2 82
// AC gives 0x2, then 0x82, then 0x20AC. Empty text is valid.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // Must precede the loop, which reads up to text[i + extra]. A three-byte lead at index 4
        // of 6 bytes is refused, since 4 + 2 >= 6.
        if (i + extra >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (next & 0x3F);
        }
        const bool overlong = (extra == 1 && code < 0x80) || (extra == 2 && code < 0x800) ||
                              (extra == 3 && code < 0x10000);
        // The bit patterns alone would let through C0 80, a two-byte form of 0, as well as
        // surrogates and values beyond Unicode's range.
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

TextFileWriter::TextFileWriter(std::shared_ptr<FileSystem> fs) : fs_(std::move(fs)) {}

void TextFileWriter::allow(const std::filesystem::path& chosen) {
    std::lock_guard lock(mutex_);
    // Needs the same normalisation as write_text(), or the lookup would miss. It works on the text
    // alone: /a/x/../b.txt becomes /a/b.txt, and links are not resolved.
    allowed_.insert(chosen.lexically_normal());
}

Result<void> TextFileWriter::write_text(std::string_view path, std::string_view contents) {
    const std::filesystem::path target = std::filesystem::path(path).lexically_normal();
    {
        std::lock_guard lock(mutex_);
        if (path.empty() || !target.is_absolute() || !allowed_.contains(target)) {
            return fail(
                "Écriture refusée : ce fichier n'a pas été choisi dans la boîte de dialogue "
                "d'enregistrement");
        }
    }
    if (!is_valid_utf8(contents)) {
        return fail("Écriture refusée : le texte n'est pas en UTF-8 valide");
    }
    auto found = fs_->file_info(target);
    if (!found) {
        return fail("Impossible d'écrire le fichier : " + found.error().message);
    }
    // Replacing a link would cut it and writing through it would reach a file
    // the user never saw in the dialog; a FIFO or a folder is no text file.
    if (found->kind == FileInfo::Kind::Symlink || found->kind == FileInfo::Kind::Other) {
        return fail("Écriture refusée : ce chemin ne désigne pas un fichier ordinaire");
    }
    std::optional<std::uint32_t> keep;
    if (found->kind == FileInfo::Kind::Regular) {
        keep = found->permissions;  // a private file stays private
    }
    if (auto written = write_file_atomically(*fs_, target, contents, FileMode::Shared, keep);
        !written) {
        return fail("Impossible d'écrire le fichier : " + written.error().message);
    }
    return {};
}

}  // namespace quillet
