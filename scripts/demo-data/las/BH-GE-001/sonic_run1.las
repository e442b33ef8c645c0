~Version information
VERS.                  2.0 : CWLS log ASCII standard 2.0
WRAP.                   NO : one line per depth step
~Well information
STRT.M                 0.0 : start depth
STOP.M               150.0 : stop depth
STEP.M                15.0 : step
NULL.              -999.25 : null value
COMP.     Forages Léman SA : company
WELL.             FG Lancy : well
FLD.         Genève Lancy : field
LOC.       2497800 1114900 : location
SRVC.    Diagraphies Léman : service company
DATE.           2020-10-02 : log date
UWI.             BH-GE-001 : unique well id
~Curve information
DEPT.M                     : depth
DT.US/M                    : sonic transit time
SP.MV                      : spontaneous potential
~Parameter information
RUN.                     1 : run number
BHT.DEGC              24.0 : bottom hole temperature
~Other information
Run 1, logged upwards at 6 m/min.
~A
0.0      -999.25   -12.0
15.0      520.0    -14.5
30.0      470.5    -18.2
45.0      355.0    -22.8
60.0      340.2    -25.1
75.0      332.8    -24.0
90.0      325.5    -27.3
105.0     318.0    -30.1
120.0     190.4    -35.6
135.0     185.0    -36.2
150.0     181.7    -999.25
