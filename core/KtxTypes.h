#pragma once

#include <QString>

#include <exception>

// Date-time values count days since 1899-12-30; the fraction is the time of day.
// 0 means "no date".
using TDateTime = double;

// Base of every exception the system raises itself. The message is the text the
// global exception handler shows.
class Exception : public std::exception {
public:
    explicit Exception(QString Message) : FMessage(std::move(Message)), FUtf8(FMessage.toUtf8()) {}
    const QString &Message() const noexcept { return FMessage; }
    const char *what() const noexcept override { return FUtf8.constData(); }

private:
    QString FMessage;
    QByteArray FUtf8;
};

// The text of any exception: ours carry a message, others a C string.
inline QString ExceptionMessage(const std::exception &E)
{
    if (const auto *Own = dynamic_cast<const Exception *>(&E))
        return Own->Message();
    return QString::fromLocal8Bit(E.what());
}
