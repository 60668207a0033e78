/*
 * Compares a name with a wildcard mask in a single loop, folding case and separators on both
 * sides. On a mismatch it returns to the latest "*" and lets that star swallow one more character;
 * earlier stars need no second try.
 */
#include "core/engine/zip/MaskMatch.h"

#include <QList>

namespace {

QChar Fold(QChar c)
{
    if (c == u'/')
        return u'\\';
    return c.toLower();
}

// Matches the set that starts at mask[pos] == '['. Gives the position after
// its closing ']' or -1 when the set is not closed.
qsizetype MatchSet(const QString& mask, qsizetype pos, QChar c, bool& matched)
{
    qsizetype i = pos + 1;
    bool negate = false;
    if (i < mask.size() && (mask[i] == u'!' || mask[i] == u'^')) {
        negate = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    // A "]" right after the opening bracket or the negation sign is an ordinary member: "[]a]"
    // matches "]" or "a".
    while (i < mask.size() && (first || mask[i] != u']')) {
        first = false;
        const QChar low = Fold(mask[i]);
        // A "-" just before the closing bracket is literal, so "[a-]" matches "a" or "-".
        if (i + 2 < mask.size() && mask[i + 1] == u'-' && mask[i + 2] != u']') {
            const QChar high = Fold(mask[i + 2]);
            if (c >= low && c <= high)
                found = true;
            i += 3;
        } else {
            if (c == low)
                found = true;
            ++i;
        }
    }
    if (i >= mask.size())
        return -1;
    matched = found != negate;
    return i + 1;
}

} // namespace

bool MatchesMask(const QString& name, const QString& mask)
{
    // Iterative matcher with one backtrack point per "*": linear in practice,
    // never exponential on hostile masks or names.
    qsizetype n = 0;
    qsizetype m = 0;
    qsizetype starMask = -1;
    qsizetype starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == u'*') {
            // The star first stands for nothing; both positions are kept for a retry.
            starMask = ++m;
            starName = n;
            continue;
        }
        if (m < mask.size()) {
            const QChar c = Fold(name[n]);
            if (mask[m] == u'?') {
                ++m;
                ++n;
                continue;
            }
            if (mask[m] == u'[') {
                bool matched = false;
                const qsizetype next = MatchSet(mask, m, c, matched);
                if (next < 0)
                    return false;
                if (matched) {
                    m = next;
                    ++n;
                    continue;
                }
            } else if (Fold(mask[m]) == c) {
                ++m;
                ++n;
                continue;
            }
        }
        if (starMask < 0)
            return false;
        // For "aab" against "*ab" the first try fails at the second "a"; the star then takes one
        // character and "ab" matches from index 1.
        m = starMask;
        n = ++starName;
    }
    // The name is used up, so only stars, which may match nothing, can remain in the mask.
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}
