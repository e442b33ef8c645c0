~V
VERS. 2.00 : v
WRAP. YES : wrapped
# a comment
~W
STRT.S .0 : s
STOP.S 2 : s
STEP.S 1 : s
NULL. -999 : n
COMP. : c
WELL. : w
FLD. : f
LOC. : l
SRVC. : s
~C
TIME.S : t
A. : a
B. : b
~A
0 1
2
1 3 4
