// The plug-in's texts in the eighteen languages of the library's string table, as the tests
// expect the library, its resources and what it writes to hold them.
#pragma once

#include <windows.h>

namespace testsupport {

struct TranslatedTexts {
    LANGID language; // below 1024 a primary language (SUBLANG_NEUTRAL), else a full language id
    const wchar_t* group;    // string 103, the group of Internet Explorer's advanced options
    const wchar_t* checkbox; // string 104, its checkbox
    const wchar_t* menu;     // string 105, the console's entry in Internet Explorer's menu
};

inline constexpr TranslatedTexts kTranslatedTexts[] = {
    {3, L"Java (Orvane)", L"Utilitzar Java 2 v1.4.1 per a <applet> (cal reiniciar)",
     L"Consola Java d'Orvane"},
    {5, L"Java (Orvane)",
     L"Použít aplikaci Java 2 verze 1.4.1 pro <aplet> (vyžaduje opakované spuštění)",
     L"Konzole Java společnosti Orvane"},
    {7, L"Java (Orvane)", L"Java 2 v1.4.1 für <applet> verwenden (Neustart erforderlich)",
     L"Orvane Java Console"},
    {10, L"Java (Orvane)", L"Utilizar Java 2 v1.4.1 para <subprograma> (es necesario reiniciar)",
     L"Consola de Orvane Java"},
    {12, L"Java (Orvane)", L"Utilisez Java 2 v1.4.1 pour <applet> (requiert un redémarrage)",
     L"Console Java (Orvane)"},
    {14, L"Jáva (Orvane)",
     L"A Jáva 2 v1.4.1-et használja a <kisalkalmazás>-hoz (újraindítás igényel)",
     L"Orvane Jáva konzol"},
    {16, L"Java (Orvane)", L"Utilizzare Java 2 v1.4.1 per <applet> (è necessario riavviare)",
     L"Orvane Java Console"},
    {21, L"Java (Orvane)", L"Używaj języka Java 2 v1.4.1 dla <applet> (wymaga restartu)",
     L"Konsola Orvane Java"},
    {22, L"Java (Orvane)", L"Utilizar Java 2 v1.4.1 para <applet> (requer iniciar \nnovamente)",
     L"Console Java da Orvane"},
    {25, L"Java (Orvane)", L"Использовать Java 2 v1.4.1 для <аплета> (требуется перезагрузка)",
     L"Консоль Orvane Java"},
    {27, L"Java (Orvane)", L"Použite Java 2 v1.4.1 pre <applet> (vyžaduje reštart)",
     L"Konzola Orvane Java"},
    {29, L"Java (Orvane)", L"Använd Java 2 v1.4.1 för <applet> (Kräver omstart)",
     L"Orvane Java-konsol"},
    {31, L"Java (Orvane)", L"<uygulamacık> için Java 2 v1.4.1 kullan (yeniden başlatma gerektirir)",
     L"Orvane Java Konsolu"},
    {1028, L"Java (Orvane)", L"將 Java 2 v1.4.1 用於 <applet> (需重新啟動)", L"Orvane Java 控制台"},
    {1033, L"Java (Orvane)", L"Use Java 2 v1.4.1 for <applet> (requires restart)",
     L"Orvane Java Console"},
    {1041, L"Java (Orvane)", L"<applet> に Java 2 v1.4.1 を使用 (再起動が必要)",
     L"Java コンソール (Orvane)"},
    {1042, L"Java (Orvane)", L"<applet>에 대해서 Java 2 v1.4.1을 사용하십시오(다시 시작하십시오).",
     L"Orvane Java 콘솔"},
    {2052, L"Java (Orvane)", L"将 Java 2 v1.4.1 用于 <applet> (需要重新启动)",
     L"Orvane Java 控制台"},
};

// The texts of language, or null when the table has none of its own.
inline const TranslatedTexts* FindTranslatedTexts(LANGID language) {
    for (const TranslatedTexts& texts : kTranslatedTexts) {
        if (texts.language == language) {
            return &texts;
        }
    }
    return nullptr;
}

} // namespace testsupport
