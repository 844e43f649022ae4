#import "ProductIOS.h"

const char* UMENG_KEY = "5f1e2d3c4b5a69788796a5b4";
const char* UMENG_CHANNEL = "App Store";

@implementation ProductIOS
+ (void)setup {}
@end
