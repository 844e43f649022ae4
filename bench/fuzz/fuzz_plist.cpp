// Property lists (XML and binary) through our guarded reader in front of libplist.

#include "FuzzSupport.h"

#include "project/PropertyList.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const propertylist::Node root = propertylist::parse(fuzz::bytes(data, size));
    if (!root)
        return 0;
    for (const char* key : {"CFBundleIdentifier", "CFBundleShortVersionString", "DL_Build_ID", "UUID", ""})
        propertylist::dictionaryString(root, key);
    return 0;
}
