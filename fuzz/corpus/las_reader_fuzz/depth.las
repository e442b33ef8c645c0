~Version
VERS. 2.0 : v
WRAP. NO : one line per depth
~Well
STRT.M 0 : start
STOP.M 1 : stop
STEP.M 0.5 : step
NULL. -999.25 : null
COMP. ACME : company
WELL. B-1 : well
FLD. North : field
LOC. 12-34 : location
SRVC. Logs : service
~Curve
DEPT.M : 1 depth
GR.GAPI : 2 gamma
~Parameter
BHT.DEGC 35.5 : temp
~Other
Free text
~A DEPT GR
0 12.5
0.5 -999.25
1 1.0E-7
