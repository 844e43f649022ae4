#import "ProductIOS.h"
static NSString* UMENG_KEY = @"5f1e";
