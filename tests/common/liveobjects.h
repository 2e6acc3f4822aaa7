#pragma once

#include <QCoreApplication>
#include <QList>
#include <QObject>
#include <QThread>

#include <mutex>
#include <unordered_set>

// Qt's hook table for debugging tools: every QObject made and destroyed is
// announced through it, in whatever thread.
extern Q_CORE_EXPORT quintptr qtHookData[];

// Every QObject alive in the process, kept from the moment watch() is first
// called, so that a test can tell which of the objects made since a moment
// are still there.
class LiveObjects
{
public:
    static void watch()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            constexpr int kAddQObject = 3;
            constexpr int kRemoveQObject = 4;
            s_chainedAdd = reinterpret_cast<Callback>(qtHookData[kAddQObject]);
            s_chainedRemove = reinterpret_cast<Callback>(qtHookData[kRemoveQObject]);
            qtHookData[kAddQObject] = reinterpret_cast<quintptr>(&added);
            qtHookData[kRemoveQObject] = reinterpret_cast<quintptr>(&removed);
        });
    }

    static std::unordered_set<QObject *> now()
    {
        const std::lock_guard<std::mutex> lock(s_mutex);
        return s_alive;
    }

    // The objects of this program's own classes (Qt's all begin with a Q)
    // in the GUI thread that are alive now but were not in `before`,
    // leaving out those under `exempt`.
    static QStringList ownAddedSince(const std::unordered_set<QObject *> &before,
                                     const QList<const QObject *> &exempt)
    {
        QStringList names;
        for (QObject *object : now()) {
            if (before.count(object) || object->thread() != QCoreApplication::instance()->thread())
                continue;
            const char *name = object->metaObject()->className();
            if (name[0] == 'Q')
                continue;
            bool exempted = false;
            for (const QObject *up = object; up && !exempted; up = up->parent())
                exempted = exempt.contains(up);
            if (!exempted)
                names << QString::fromLatin1(name);
        }
        names.sort();
        return names;
    }

private:
    using Callback = void (*)(QObject *);

    static void added(QObject *object)
    {
        {
            const std::lock_guard<std::mutex> lock(s_mutex);
            s_alive.insert(object);
        }
        if (s_chainedAdd)
            s_chainedAdd(object);
    }
    static void removed(QObject *object)
    {
        {
            const std::lock_guard<std::mutex> lock(s_mutex);
            s_alive.erase(object);
        }
        if (s_chainedRemove)
            s_chainedRemove(object);
    }

    static inline std::mutex s_mutex;
    static inline std::unordered_set<QObject *> s_alive;
    static inline Callback s_chainedAdd = nullptr;
    static inline Callback s_chainedRemove = nullptr;
};
