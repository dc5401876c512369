/*
 * Collects Qt messages of one category while an object lives and passes the rest to the handler
 * installed before. Qt takes a plain function pointer, so the state is static and only one object
 * may live at a time.
 */
#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// What the program says in one logging category, from whichever thread says it.
class Warnings
{
public:
    explicit Warnings(const char *category)
    {
        // Category and list are set before the handler goes in, since other threads may log from
        // that moment.
        s_category = category;
        s_messages.clear();
        s_previous = qInstallMessageHandler(&Warnings::handle);
    }
    ~Warnings() { qInstallMessageHandler(s_previous); }
    QStringList said() const
    {
        const QMutexLocker lock(&s_mutex);
        return s_messages;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && qstrcmp(context.category, s_category) == 0) {
            const QMutexLocker lock(&s_mutex);
            s_messages << message;
        } else if (s_previous) {
            s_previous(type, context, message);
        }
    }
    static inline QMutex s_mutex;
    static inline QStringList s_messages;
    static inline const char *s_category = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};
