// SPDX-License-Identifier: MIT
#pragma once

#include "model/ended_prompt.h"

#include <QList>
#include <deque>

namespace quorrel {

// The prompts that ended most recently, at most `capacity` of them: the oldest goes when a new one comes.
// In memory only, never written anywhere.
class RecentPrompts {
public:
    static constexpr qsizetype capacity = 50;

    void add(EndedPrompt prompt);
    QList<EndedPrompt> newestFirst() const;
    qsizetype size() const { return qsizetype(m_prompts.size()); }

private:
    std::deque<EndedPrompt> m_prompts; // oldest first
};

} // namespace quorrel
