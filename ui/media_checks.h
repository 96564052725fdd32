#pragma once
// Whole-file checks of the videos and fonts the pages are given: a file of the right kind whose
// parts all lie inside it, read the way its kind is laid out. Not for the window thread: a video
// is walked box by box (a few reads per box, never the whole file), a font read whole.
#include <filesystem>
#include <string>
#include <string_view>

// Why a video file cannot be the background, in the operator's words; empty when it is an MP4,
// M4V or MOV whose boxes chain whole to its end and hold the movie's description (moov, with a
// track) and its data (mdat), or a WebM whose header and segment lie whole in it and hold the
// tracks and a cluster.
std::wstring VideoFileProblem(const std::filesystem::path& real);

// Why a font's bytes cannot be a lyric font, in the operator's words; empty when they are a
// TrueType or OpenType font (also a collection), WOFF or WOFF2 whose tables lie inside the file
// and include the character map and the font header.
std::wstring FontBytesProblem(std::string_view bytes);
// The same for a font file (at most kMaxPageFileBytes is read).
std::wstring FontFileProblem(const std::filesystem::path& real);
