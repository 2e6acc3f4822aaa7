#pragma once

#include <QObject>
#include <QSettings>

class QTranslator;

// Owns the interface language: installs or removes the Chinese catalogues,
// remembers the choice in the user's settings and announces every change.
class LanguageManager : public QObject
{
    Q_OBJECT

public:
    enum Language { English = 0, Chinese = 1 };

    static LanguageManager *instance();

    int currentLanguage() const { return m_language; }
    void setLanguage(int language);
    void switchToEnglish() { setLanguage(English); }
    void switchToChinese() { setLanguage(Chinese); }
    void loadSavedLanguage();

signals:
    void languageChanged();

private:
    LanguageManager();
    void removeTranslators();
    // Loads and installs both catalogues; true when the application's own loaded.
    bool installChinese();

    QTranslator *m_appTranslator;
    QTranslator *m_qtTranslator;
    int m_language = English;
    QSettings m_settings;
};
