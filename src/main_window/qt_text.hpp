// Conversions between the core's UTF-8 text and paths and Qt's strings.
#pragma once

#include <QString>
#include <filesystem>
#include <string_view>

namespace carrowind {

QString qtext(std::string_view utf8);
// The path in the operating system's native form.
QString native_path_qtext(const std::filesystem::path& path);
std::filesystem::path path_from_qtext(const QString& text);

// The text with a place to break the line (an invisible zero-width space) after each folder
// separator, for boxes that break lines between words only and would cut a long path off.
QString with_path_breaks(const QString& text);

}  // namespace carrowind
