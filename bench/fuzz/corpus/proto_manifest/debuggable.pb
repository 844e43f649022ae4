
Ã
5
android*http://schemas.android.com/apk/res/androidmanifest"H
*http://schemas.android.com/apk/res/androidversionCode45(›„„2:0-"E
*http://schemas.android.com/apk/res/androidversionName1.2.3(œ„„"packagecom.zeq.bundle*X
Vuses-sdk"J
*http://schemas.android.com/apk/res/androidminSdkVersion21(Œ„„2:0*ù
öapplication"C
*http://schemas.android.com/apk/res/androidlabel	æ¶ˆæ¶ˆä¹(€„"I
*http://schemas.android.com/apk/res/android
debuggabletrue(€„2:@*W
Uactivity"I
*http://schemas.android.com/apk/res/android
debuggabletrue(€„2:@