const   char*	UMENG_KEY=" 5f1e2d3c4b5a6978 ";
// const char* UMENG_KEY = "old";
