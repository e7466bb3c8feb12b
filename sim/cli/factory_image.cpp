// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// factory-image: a factory partition image from an XML document.
#include <libxml/parser.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

#include "cli/commands.h"
#include "common/exit_status.h"
#include "common/whole_number.h"
#include "flash/factory_image.h"
#include "model/file_bytes.h"

namespace zelkio::sim {
namespace {

// "cannot read FILE: reason", with the system's reason.
[[noreturn]] void cannot(const char *what, const std::string &file) {
    // Being [[noreturn]], this may stand as the last step of an error branch. The reason is the
    // errno left by the last failed call, so call it straight after the failure.
    throw std::runtime_error(std::string("cannot ") + what + " " + file + ": " +
                             std::strerror(errno));
}

// Nothing when `document` is well-formed XML, else libxml2's complaint.
std::optional<std::string> xml_error(const std::string &document) {
    // The tree is built only for the verdict and freed at once. With no encoding passed, the
    // parser goes by the document's own declaration. NONET keeps it from fetching over the
    // network, and the two other flags keep libxml2 from printing its own messages to standard
    // error.
    xmlDocPtr doc =
        xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc != nullptr) {
        xmlFreeDoc(doc);
        return std::nullopt;
    }
    // The error record belongs to libxml2 and changes with later parser calls, so its text is
    // copied into a string here.
    const xmlError *error = xmlGetLastError();
    std::string message = error != nullptr && error->message != nullptr ? error->message : "";
    // libxml2 ends its messages with a line feed, which would break the parenthesis the caller
    // puts this text in.
    while (!message.empty() && message.back() == '\n') {
        message.pop_back();
    }
    return "line " + std::to_string(error != nullptr ? error->line : 0) + ": " + message;
}

}  // namespace

// Suffixes are binary multiples: "64k" gives unit 1024 and count 64, so 65536. A lower-case "m" is
// not a suffix; it stays in the number, which then fails to parse.
std::optional<size_t> partition_size(const std::string &text) {
    std::string_view number = text;
    uint64_t unit = 1;
    if (number.ends_with('k') || number.ends_with('K')) {
        unit = uint64_t{1} << 10;
        number.remove_suffix(1);
    } else if (number.ends_with('M')) {
        unit = uint64_t{1} << 20;
        number.remove_suffix(1);
    }
    // Dividing the limit by the unit before parsing bounds the count, so the product below can
    // neither exceed kMaxPartitionSize nor overflow.
    const auto count = common::whole_number<uint64_t>(number, common::Base::kPrefixed, 0,
                                                      kMaxPartitionSize / unit);
    if (!count) {
        return std::nullopt;
    }
    return static_cast<size_t>(*count * unit);
}

// Every check on the document and its size comes before the output is opened, so a refused request
// leaves an existing output file as it was.
int factory_image_command(const FactoryImageOptions &options) {
    // Writing the image over its own document would destroy the document
    // before it is read; symlinks and hard links name it too.
    const auto input = file_identity(options.info);
    if (input && input == file_identity(options.output)) {
        throw common::UsageError("-o " + options.output + " is the document " + options.info +
                                 " itself; write the image elsewhere");
    }
    const std::string document = read_regular_file(options.info);
    if (!options.raw) {
        if (const auto error = xml_error(document)) {
            throw common::UsageError(options.info + ": not well-formed XML (" + *error +
                                     "); --raw writes it all the same");
        }
    }
    const auto image = factory_image(document, options.size);
    if (!image) {
        throw common::UsageError(
            options.info + ": the document (" + std::to_string(document.size()) +
            " bytes) and its CRC-32 do not fit in " + std::to_string(options.size) + " bytes");
    }
    // Opening truncates the file, so from here on its earlier contents are gone.
    std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
    out.write(image->data(), static_cast<std::streamsize>(image->size()));
    // One test covers the open, the write and the flush: a stream that failed earlier stays
    // failed.
    if (!out.flush()) {
        cannot("write", options.output);
    }
    return common::kExitSuccess;
}

}  // namespace zelkio::sim
