// SPDX-License-Identifier: MIT
#include "model/answer_place.h"

#include "base/enum_text.h"

namespace quorrel {

namespace {

// Maps each AnswerPlace to the text scripts read. The static_assert below is checked at compile
// time, so a table that fails hasRowForEveryValue stops the build instead of failing at run time.
constexpr EnumText<AnswerPlace> answerPlaceTexts[] = {
    {AnswerPlace::card, "card"},         {AnswerPlace::notification, "notification"},
    {AnswerPlace::terminal, "terminal"}, {AnswerPlace::withdrawn, "withdrawn"},
    {AnswerPlace::timedOut, "timedOut"},
};
static_assert(hasRowForEveryValue(answerPlaceTexts));

// Kept apart from the script texts, so the wording shown to the user can change without changing
// what scripts read.
constexpr EnumText<AnswerPlace> answerPlaceDescriptions[] = {
    {AnswerPlace::card, "on the card"},         {AnswerPlace::notification, "from the notification"},
    {AnswerPlace::terminal, "in the terminal"}, {AnswerPlace::withdrawn, "withdrawn"},
    {AnswerPlace::timedOut, "timed out"},
};
static_assert(hasRowForEveryValue(answerPlaceDescriptions));

} // namespace

QString toText(AnswerPlace place) {
    return textOf(answerPlaceTexts, place);
}

// The same lookup as toText, on the prose table; the two texts differ for every place but
// withdrawn.
QString describe(AnswerPlace place) {
    return textOf(answerPlaceDescriptions, place);
}

} // namespace quorrel
