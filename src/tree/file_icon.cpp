/*
 * Picks the tree picture for a file name from its extension: the part after the last slash or
 * backslash is searched for its last dot, the text from that dot is lowercased and looked up in a
 * fixed table, and a name with no dot gets the folder picture while an unknown extension gets the
 * generic file picture.
 */
#include "tree/file_icon.h"

#include <algorithm>
#include <string>
#include <utility>

#include "util/ascii.h"
#include "util/text.h"

namespace pansift {

int FileIconIndex(std::string_view name) {
  // Character-aware searches: a GBK trail byte may be a backslash.
  int slash = std::max(FindLastText(name, "/"), FindLastText(name, "\\"));
  std::string_view last = slash > 0 ? name.substr(slash) : name;
  int dot = FindLastText(last, ".");
  if (dot < 0) return kPictureFolder;
  // Starts one before the position found, so the dot is kept, as the table's keys have it:
  // "Clip.MP4" becomes ".mp4" and maps to the video picture.
  const std::string ext = AsciiLower(last.substr(dot - 1));
  static const std::pair<const char*, int> kTable[] = {
      {".mp4", kPictureVideo},
      {".avi", kPictureVideo},
      {".mov", kPictureVideo},
      {".rar", kPictureArchive},
      {".zip", kPictureArchive},
      {".7z", kPictureArchive},
      {".apk", kPictureAndroidPackage},
      {".jpg", kPictureImage},
      {".gif", kPictureImage},
      {".jpge", kPictureImage},
      {".bmp", kPictureImage},
      {".png", kPictureImage},
      {".ico", kPictureImage},
      {".wav", kPictureAudio},
      {".mp3", kPictureAudio},
      {".m4a", kPictureAudio},
      {".pdf", kPicturePdf},
      {".exe", kPictureProgram},
      {".xml", kPictureMarkup},
      {".htm", kPictureMarkup},
      {".html", kPictureMarkup},
      {".php", kPictureMarkup},
      {".asp", kPictureMarkup},
      {".txt", kPictureText},
      {".doc", kPictureWordDocument},
      {".docx", kPictureWordDocument},
      {".xls", kPictureSpreadsheet},
      {".xlsx", kPictureSpreadsheet},
      {".csv", kPictureSpreadsheet},
      {".ppt", kPicturePresentation},
      {".pptx", kPicturePresentation},
  };
  // A linear scan, compared in full, so ".docx" never matches ".doc".
  for (const auto& [extension, picture] : kTable) {
    if (ext == extension) return picture;
  }
  return kPictureOtherFile;
}

}  // namespace pansift
