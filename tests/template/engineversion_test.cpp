/*
 * Table tests for EngineVersion. matches decides whether a local version pattern accepts another
 * version. Two normalisers turn template version tags into dotted engine versions, and the Unity
 * one uses the local version to choose between digit splits. Each test walks a const array of
 * cases and streams the inputs into the failure message, so a failing row names itself.
 */
#include "template/EngineVersion.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(EngineVersionMatch, Table)
{
    // The rows expect "x" components and missing trailing components to accept anything, so
    // "3.x.x" and "3.8" both match "3.8.2". An empty pattern matches only an empty version, and
    // "3..8" still matches "3.8.1".
    const struct {
        const char* local;
        const char* other;
        bool match;
    } cases[] = {
        {"3.8.2", "3.8.2", true},    {"3.x.x", "3.8.2", true},   {"3.8", "3.8.2", true},
        {"3.8.2", "3.8.3", false},   {"2.x.x", "3.8.2", false},  {"2021.3.45f1", "2021.3.45f1", true},
        {"2021.3.45f1", "2021.3.46f1", false}, {"", "3.8.2", false}, {"...", "3.8.2", false},
        {"3..8", "3.8.1", true},     {"x", "9.9.9", true},       {"", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EngineVersion::matches(QString::fromLatin1(c.local), QString::fromLatin1(c.other)), c.match)
            << c.local << " vs " << c.other;
}

TEST(UnityTemplateVersion, Normalisation)
{
    // A tag without dots is read as a four-digit year, then minor and patch digits, then a suffix
    // such as f1. For example, "2021345f1" can read as 2021.3.45f1 or as 2021.34.5f1, and the
    // local version picks the reading it equals.
    const struct {
        const char* templateVersion;
        const char* local;
        const char* expected;  // nullptr: no value
    } cases[] = {
        {"unity_2021.3.45f1", "2021.3.45f1", "2021.3.45f1"},
        {" Unity-2022.3.10F1 \n", "", "2022.3.10f1"},
        {"2021345f1", "2021.3.45f1", "2021.3.45f1"},   // first reading
        {"2021345f1", "2021.34.5f1", "2021.34.5f1"},   // the local version picks the other reading
        {"2021345f1", "6000.0.1f1", "2021.3.45f1"},    // no reading equals it: the first
        {"2022103f1", "", "2022.1.03f1"},              // three digits: shortest minor first
        {"2022103f1", "2022.10.3f1", "2022.10.3f1"},
        {"20221012f1", "", "2022.10.12f1"},
        {"6000012f1", "", "6000.0.12f1"},
        {"6000012f1", "6000.01.2f1", "6000.01.2f1"},
        {"2021f1", "", nullptr},                       // nothing after the year
        {"20213f1", "", nullptr},                      // rest too short
        {"1999345f1", "", nullptr},
        {"2021345", "", nullptr},                      // no release suffix
        {"2021345c1x", "", nullptr},
    };
    for (const auto& c : cases) {
        const auto value = EngineVersion::normalizeUnityTemplateVersion(QString::fromLatin1(c.templateVersion), QString::fromLatin1(c.local));
        // A null expected string means the optional must be empty; if it is not, its content is
        // printed next to the tag.
        if (!c.expected)
            EXPECT_FALSE(value) << c.templateVersion << " gave " << value.value_or(QString()).toStdString();
        else
            EXPECT_EQ(value.value_or(QStringLiteral("<none>")), QString::fromLatin1(c.expected)) << c.templateVersion;
    }
}

TEST(CocosTemplateVersion, Normalisation)
{
    // The rows expect the prefix to be dropped whatever its case. A dotless tag is split digit by
    // digit, with the rest going to the patch: "2413" gives 2.4.13 and two digits give an x patch.
    // A single digit or a letter among the digits gives no value.
    const struct {
        const char* templateVersion;
        const char* expected;
    } cases[] = {
        {"cocos-3.8.2", "3.8.2"}, {"cocos-382", "3.8.2"}, {"38", "3.8.x"},     {"CocosJS_2.4.13", "2.4.13"},
        {"cocosjs-2413", "2.4.13"}, {" 3.8.0 ", "3.8.0"}, {"3", nullptr},      {"3a8", nullptr},
        {"", nullptr},             {"cocos-", nullptr},   {"cocos-cocos-38", "3.8.x"},
    };
    for (const auto& c : cases) {
        const auto value = EngineVersion::normalizeCocosTemplateVersion(QString::fromLatin1(c.templateVersion));
        if (!c.expected)
            EXPECT_FALSE(value) << c.templateVersion;
        else
            EXPECT_EQ(value.value_or(QStringLiteral("<none>")), QString::fromLatin1(c.expected)) << c.templateVersion;
    }
}
