// SPDX-License-Identifier: MIT
#include "model/recent_prompts.h"

namespace quorrel {

// Appends at the back and drops from the front until at most `capacity` remain, so the 51st add
// discards the oldest.
void RecentPrompts::add(EndedPrompt prompt) {
    m_prompts.push_back(std::move(prompt));
    while (qsizetype(m_prompts.size()) > capacity)
        m_prompts.pop_front();
}

// Walks the deque from back to front because it is stored oldest first.
QList<EndedPrompt> RecentPrompts::newestFirst() const {
    QList<EndedPrompt> prompts;
    prompts.reserve(qsizetype(m_prompts.size()));
    for (auto it = m_prompts.crbegin(); it != m_prompts.crend(); ++it)
        prompts.append(*it);
    return prompts;
}

} // namespace quorrel
