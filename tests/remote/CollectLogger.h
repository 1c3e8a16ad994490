#pragma once

#include "KtxLogger.h"

#include <QStringList>

// Keeps every line with its type, for checks on what a client logged.
class TCollectLogger : public TLogger {
public:
    struct TLine {
        QString Text;
        TLogType Type;
    };
    void WriteLine(const QString &Text, TLogType LogType) override { Lines.append({Text, LogType}); }

    QString All() const
    {
        QString s;
        for (const TLine &l : Lines)
            s += l.Text + u'\n';
        return s;
    }
    int Count(TLogType Type, const QString &Prefix) const
    {
        int n = 0;
        for (const TLine &l : Lines)
            n += l.Type == Type && l.Text.startsWith(Prefix);
        return n;
    }

    QList<TLine> Lines;
};
