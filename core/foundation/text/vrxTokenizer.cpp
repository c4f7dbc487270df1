/*
 * Returns one token per NextToken call, walking the referenced source from m_position. Each call
 * copies up to the next separator with CopyUntilAny and moves the position past that separator.
 * When no separator remains, the position becomes npos and every later call returns 0.
 */
#include "vrxTokenizer.h"

vrxTokenizer::vrxTokenizer(const vrxStringBuffer& source, const vrxStringBuffer& separators, bool trim)
    : m_source(source), m_separators(separators), m_position(0), m_trim(trim) {}

vrxTokenizer::vrxTokenizer(const vrxStringBuffer& source, const char* separators, bool trim)
    : m_source(source), m_separators(separators), m_position(0), m_trim(trim) {}

vrxTokenizer::~vrxTokenizer() = default;

int vrxTokenizer::NextToken(vrxStringBuffer& out) {
    if (m_position == vrxStringBuffer::npos || m_source.IsEmpty()) return 0;
    out.Clear();
    const std::uint32_t stop =
        m_source.CopyUntilAny(m_separators.GetText(), out, m_position, vrxStringBuffer::npos, false);
    if (m_trim) out.Trim(vrxStringBuffer::TrimBoth);
    if (stop != vrxStringBuffer::npos) {
        m_position = stop + 1;
        return 1;
    }
    m_position = vrxStringBuffer::npos;
    // Worked case: "a,,b" with "," gives "a", "", "b", then 0. For "a," the empty last piece ends
    // the loop, and with trim a blank-only last piece does too.
    return out.IsEmpty() ? 0 : 1;
}
