#pragma once

// The texts a person reads are written in the code in Japanese and looked up,
// as they are shown, in the catalogue of the user's language (po/<lang>.po,
// through glibc's gettext). Marking a text is all it takes:
//
//   tr("停止")                               a text
//   trc("分の一覧", "%1$s分")                 the same words where they mean something else
//   trn("%1$s時間", "%1$s時間", hours)        a count: the catalogue picks the form for n
//   trf(tr("二重：%1$s"), {names})            parts put in at %1$s, %2$s, … (a translator may
//                                            reorder them); %% is a percent sign
//   marked("無期限")                          marked for the catalogue, looked up later with tr
//
// then scripts/update-po.sh brings the catalogues up to date. Until the
// program turns the catalogues on (turnOnTranslations, at the tray
// application's start) every text reads as written: the other modes and the
// self-test show the Japanese texts whatever the locale.

#include <initializer_list>
#include <string>
#include <string_view>

namespace kr {

inline constexpr const char* kTextDomain = "kavunaruro";

const char* tr(const char* text);
const char* trc(const char* context, const char* text);
const char* trn(const char* one, const char* many, unsigned long n);
constexpr const char* marked(const char* text) { return text; }

// `pattern` with %N$s replaced by parts[N-1] and %% by %. A placeholder
// that names no part reads as nothing; any other % stays as it is.
std::string trf(std::string_view pattern, std::initializer_list<std::string_view> parts);

// Whether the texts are shown from a catalogue rather than as written. The
// numbers and clock times in them follow the same language.
bool translated();

}  // namespace kr
