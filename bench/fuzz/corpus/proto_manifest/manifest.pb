
ö
5
android*http://schemas.android.com/apk/res/androidmanifest"H
*http://schemas.android.com/apk/res/androidversionCode45(›„„2:0-"E
*http://schemas.android.com/apk/res/androidversionName1.2.3(œ„„"packagecom.zeq.game*X
Vuses-sdk"J
*http://schemas.android.com/apk/res/androidminSdkVersion21(Œ„„2:0*®
«application"C
*http://schemas.android.com/apk/res/androidlabel	æ¶ˆæ¶ˆä¹(€„*W
Uactivity"I
*http://schemas.android.com/apk/res/android
debuggabletrue(€„2:@